// Records of the chain.
#pragma once

#include "records_table.inc"
