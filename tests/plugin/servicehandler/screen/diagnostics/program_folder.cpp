// The program folder every test of the binary runs in: the component reads
// the runtime file and copies the report's static files from there, and
// writes under the data folder given by PYLORA_DATA_DIR; the web server,
// where a test starts one, listens on the runtime file's free port.
#include <cstdint>

#include "support/program_folder.h"

namespace pylora::diagtest {

namespace {
testsupport::ProgramFolder* const gFolder = testsupport::AddProgramFolder();
}  // namespace

uint16_t ServerPort() { return gFolder->httpPort; }

}  // namespace pylora::diagtest
