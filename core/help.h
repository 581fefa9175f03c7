// What `dovimar --help` and `dovimar --version` print.
#pragma once

extern const char* const helpText;      // printf format: %s is the invocation name
extern const char* const versionText;
