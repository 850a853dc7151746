// The charger's answering state from the outcome of its reads.
#include "applications/services/power/power_service/power_charger_link.h"

#include "core/check.h"

extern "C" {

void power_charger_link_init(PowerChargerLink* link, bool answering) {
    vexo_check(link != nullptr);
    link->state = answering ? PowerChargerLinkAnswering : PowerChargerLinkAbsent;
    // Starting absent sets the count at the threshold, so further failures stay Absent without a
    // change, and one success reports Answering.
    link->failures = answering ? 0 : POWER_CHARGER_LINK_ABSENT_AFTER;
}

bool power_charger_link_note(PowerChargerLink* link, bool read_ok) {
    vexo_check(link != nullptr);
    const PowerChargerLinkState before = link->state;
    if(read_ok) {
        link->failures = 0;
        link->state = PowerChargerLinkAnswering;
    } else {
        // The count saturates at the threshold. With 3, the first failure gives Failing, the third
        // gives Absent, and later failures report no change.
        if(link->failures < POWER_CHARGER_LINK_ABSENT_AFTER) ++link->failures;
        link->state =
            link->failures >= POWER_CHARGER_LINK_ABSENT_AFTER ? PowerChargerLinkAbsent : PowerChargerLinkFailing;
    }
    return link->state != before;
}

}  // extern "C"
