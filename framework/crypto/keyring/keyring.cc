#include "framework/crypto/keyring/keyring.h"
