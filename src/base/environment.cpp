/*
 * Finds a variable by walking the null-terminated list of entries, and returns a pointer into the
 * entry itself, copying nothing.
 */
#include "base/environment.h"

#include <cstddef>

char** ProgramEnvironment = nullptr;

const char* FindEnvironmentValue(std::string_view name) {
  if (ProgramEnvironment == nullptr) return nullptr;
  for (char** entry = ProgramEnvironment; *entry != nullptr; ++entry) {
    const char* variable = *entry;
    std::size_t i = 0;
    while (i < name.size() && variable[i] == name[i]) ++i;
    // The '=' test keeps HOME from matching HOMEPATH=x.
    if (i == name.size() && variable[i] == '=') return variable + i + 1;
  }
  return nullptr;
}
