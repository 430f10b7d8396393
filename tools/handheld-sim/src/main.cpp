/*
 * Picks which simulated tool to run from the file name the program was started under, so one
 * binary reached through several links serves them all, and turns an escaping exception into a
 * message and exit code 2.
 */
#include "DeviceInit.hpp"
#include "Forwarder.hpp"
#include "Sim.hpp"

#include <cstdio>
#include <exception>

static int dispatch(int argc, char** argv) {
    std::string name = argc > 0 ? sim::fs::path(argv[0]).filename().string() : "adb";
    try {
        if (name == "adb") return sim::adbMain(argc, argv);
        if (name == "handheld-sim-ctl") return sim::ctlMain(argc, argv);
        if (name == "sim-forwarder") return sim::forwarderMain(argc, argv);
        if (name == "init") return sim::initMain(argc, argv);
        if (name == "handheld-sim" && argc > 1) {
            // `handheld-sim NAME …` runs NAME's part, for callers that cannot use the links.
            return dispatch(argc - 1, argv + 1);
        }
        // Other names land here, including a bare handheld-sim without arguments, because the argc
        // > 1 test above fails for it.
        return sim::serviceMain(name, argc, argv);
    } catch (const sim::SimFailure& failure) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), failure.what());
        return 2;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s: internal error: %s\n", name.c_str(), failure.what());
        return 2;
    }
}

int main(int argc, char** argv) { return dispatch(argc, argv); }
