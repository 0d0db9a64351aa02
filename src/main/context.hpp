// The command context lives with the configuration it is resolved from.
#pragma once

#include "config/context.hpp"
