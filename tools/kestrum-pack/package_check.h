// kestrum-pack's check: the device's own checks of the package the card's pointer file
// names, run on the simulated board through the image's update library: the pointer
// file, the manifest with its version, target and stage CRC, the DfuSe file's CRC,
// headers and element walk, the 917 images, and the resource archive unpacked (into
// the card as the board holds it in memory) with its resource manifest walked both
// ways and compared with the archive's entries and with the package's own files. A
// board job (see card_board.h).
#pragma once

#include <string>
#include <vector>

#include "applications/services/storage/storage.h"
#include "tools/common/card_jobs.h"

namespace kestrum::pack {

// One line per check into `report`; the outcome fails at the first check the device
// would fail, with its reason. For the resources it names every problem: entries
// missing from the archive or from its resource manifest, folders against files, sizes,
// and resources that would land on the package's own files or folders (as the card
// matches names, without regard to case).
void job_check_package(Storage* storage, std::vector<std::string>* report, kestrum::card::JobOutcome* outcome);

// Writes the pointer file naming `manifest` (a card path in the service's form); fails
// for a path longer than the device reads (255 bytes).
void job_write_pointer(Storage* storage, const std::string& manifest, kestrum::card::JobOutcome* outcome);

}  // namespace kestrum::pack
