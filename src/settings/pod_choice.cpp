/*
 * Maps the POD_CHOICE text to the enum by exact, case-sensitive match, so "Effective" with a
 * capital is malformed and falls back to First.
 */
#include "settings/pod_choice.hpp"

#include <string_view>

#include "log.hpp"
#include "settings/settings.hpp"

namespace evenkeel {

PodChoice readPodChoice() {
  const char* raw = envText("POD_CHOICE");
  if (raw == nullptr) return PodChoice::First;
  std::string_view text = raw;
  if (text == "first") return PodChoice::First;
  if (text == "effective") return PodChoice::Effective;
  logf("Invalid POD_CHOICE: {}, using default first", text);
  return PodChoice::First;
}

void logPodChoice(PodChoice choice) {
  // The padding lines the equals sign up with the rows of the settings block.
  if (choice == PodChoice::Effective) logLine("POD_CHOICE                 = effective");
}

}  // namespace evenkeel
