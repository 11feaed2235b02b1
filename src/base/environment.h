#pragma once

#include <string_view>

// The environment the run was started with, as main is given it.
extern char** ProgramEnvironment;
// The value of the environment variable name, or nullptr when it is not set.
const char* FindEnvironmentValue(std::string_view name);
