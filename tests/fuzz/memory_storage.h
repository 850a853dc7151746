// The file API over memory for the fuzz target (see memory_storage.cpp).
#pragma once

#include <string>

// An empty volume with "/ext/out", and the archive at `archive_path`.
void memory_storage_reset(const std::string& archive_path, const std::string& archive);
