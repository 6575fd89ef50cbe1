// Placeholder until the cabinet writer lands.
#include "writer/cab_writer.h"

bool BuildCabinets(const std::vector<CabWriterFile> &, const CabWriterOptions &,
                   const std::string &, std::vector<CabWriterCabinet> &, std::string &error) {
    error = "not available yet";
    return false;
}

bool WriteCabinets(const std::vector<CabWriterFile> &, const CabWriterOptions &,
                   const std::string &, std::vector<std::string> *, std::string &error) {
    error = "not available yet";
    return false;
}
