#include "framework/autocli/appmodule.h"
