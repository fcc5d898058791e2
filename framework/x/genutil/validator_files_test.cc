#include "framework/x/genutil/validator_files.h"
#include <gtest/gtest.h>
