// Creates a controller on channel 1 and prints a parameter list as text.
#include <cstdio>
#include <string>

#include "HostControl.h"
#include "ISensorController.h"

int main() {
    hostsim::setWaitScale(0);
    ISensorController controller;
    controller.setChannelID(1);
    KeyVal list[] = {{KEY_BRIGHTNESS, 60}, {KEY_CONTRAST, 50}};
    std::string text;
    keyval_st2str(text, list, 2);
    printf("sensor type %d, parameters %s\n", controller.getSensorType(), text.c_str());
    return 0;
}
