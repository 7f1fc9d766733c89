#include "app/ticker.h"

namespace app {

std::string BuildHelpText(const std::string& contactEmail) {
    // Seven pieces joined with nothing between them; the fourth has no
    // trailing full stop and the address is followed by four spaces.
    std::string text =
        "    Vadorir by Ruvezozo... Use this program to tune your guitar as accurate as never before (Up to 0.1 Hz!) "
        " For acoustic and electric guitars. A simple microphone will do!"
        " Capable of handling low signal / (background) noise ratio's."
        " Press the On/Off button to open your soundcard for recording. Choose the string you want to tune. You might "
        "want to change the sensivity of your measurement (increase sensivity at lower sound levels)"
        " Notice that the tuner might react to a harmonic of another string (you can tune the E-string while having "
        "the A-string selected for example)."
        " If you encounter problems, check your hardware and you mixer panel recording properties.";
    text +=
        " Once you're close tuned, a red stripe will allow you to do fine-tuning. VidorOruz: become our donator. For "
        "questions and reactions please send us a e-mail:  ";
    text += contactEmail;
    text += "    ";
    return text;
}

std::string Timer1Tick(std::string& helpText) {
    // The caption runs to the first space at position 68 or later (1-based),
    // or exactly 67 characters when positions 68..87 hold none.
    const std::string window = helpText.size() > 67 ? helpText.substr(67, 20) : std::string();
    const std::size_t inWindow = window.find(' ');
    const std::size_t p = inWindow == std::string::npos ? 0 : inWindow + 1;
    std::string caption = helpText.substr(0, 67 + p);
    // Then the front word, with the space after it, moves to the end.
    const std::size_t space = helpText.find(' ');
    const std::size_t q = space == std::string::npos ? 0 : space + 1;
    helpText = helpText.substr(q) + helpText.substr(0, q);
    return caption;
}

}  // namespace app
