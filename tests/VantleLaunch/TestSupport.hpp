#pragma once

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace vantle::testsupport {

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string realFixture(const std::string& relative) {
    return readFile(std::string(VANTLE_FIXTURES_DIR) + "/real/" + relative);
}

}  // namespace vantle::testsupport
