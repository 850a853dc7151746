// The file API over memory for the fuzz targets (see memory_storage.cpp).
#pragma once

#include <string>

// An empty volume with "/ext/out", and the file `data` at `path`.
void memory_storage_reset(const std::string& path, const std::string& data);
