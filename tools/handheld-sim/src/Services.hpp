// Helpers shared by the service commands that run inside the handheld's shell.
#pragma once

#include "Sim.hpp"

namespace sim {

void say(const std::string& text);
void complain(const std::string& text);
// The device whose shell runs this command ($SIM_DEVICE_DIR).
Device currentDevice();
const Json* findPackage(const Json& state, const std::string& name);
// "pkg/.Act" -> "pkg/pkg.Act" and back to the short form Android prints.
std::string expandComponent(const std::string& component);
std::string shortComponent(const std::string& component);
// A stable hexadecimal object identity for dumps.
std::string hexId(long long value);

int amMain(const std::vector<std::string>& args);
int dumpsysMain(const std::vector<std::string>& args);

}  // namespace sim
