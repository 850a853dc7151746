/*
 * Keeps every reported violation, stamped with the virtual time of its report, in a single list in
 * report order until cleared; the list is a function-local static built on first use.
 */
#include "platform/sim/sim_violation.h"

#include "platform/sim/sim_time.h"

namespace {

std::vector<SimViolation>& violations() {
  static std::vector<SimViolation> list;
  return list;
}

}  // namespace

void sim_violation(const std::string& model, const std::string& text) {
  violations().push_back({model, text, sim_time_now_ns()});
}

const std::vector<SimViolation>& sim_violations() { return violations(); }

void sim_violations_clear() { violations().clear(); }

std::string sim_violation_line(const SimViolation& violation) {
  return violation.model + ": " + violation.text + " (at " + std::to_string(violation.at_ns) + " ns)";
}
