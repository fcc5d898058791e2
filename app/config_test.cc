#include "app/config.h"

#include <gtest/gtest.h>

namespace app {
namespace {
}  // namespace
}  // namespace app
