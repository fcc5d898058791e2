#include "framework/types/mempool/mempool.h"
