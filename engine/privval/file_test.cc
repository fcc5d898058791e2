#include "engine/privval/file.h"
#include <gtest/gtest.h>
