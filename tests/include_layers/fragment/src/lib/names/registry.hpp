#pragma once

#include "chain/records.hpp"
