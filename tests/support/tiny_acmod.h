// The acoustic-model stream writer lives in tools/modelkit so that the
// default-model generator shares it; tests include it from here.
#ifndef ORVEX_TESTS_SUPPORT_TINY_ACMOD_H
#define ORVEX_TESTS_SUPPORT_TINY_ACMOD_H

#include "modelkit/tiny_acmod.h"
#include "support/block_bytes.h"

#endif
