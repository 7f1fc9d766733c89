// The help ticker: the help and credits text and the rule by which it moves
// through its label one word per tick.
#pragma once

#include <string>

namespace app {

std::string BuildHelpText(const std::string& contactEmail);

// One tick: returns the caption to show and rotates the text in place.
std::string Timer1Tick(std::string& helpText);

}  // namespace app
