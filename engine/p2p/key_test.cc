#include "engine/p2p/key.h"
#include <gtest/gtest.h>
