#pragma once
#include <string>
#include <vector>

namespace quarra::cli {

// Each returns the process exit status: 0 success, 1 failure, 2 usage error.
int ScanCommand(const std::vector<std::string>& args);
int RecoverCommand(const std::vector<std::string>& args);
int DevicesCommand(const std::vector<std::string>& args);
int PartitionsCommand(const std::vector<std::string>& args);

}  // namespace quarra::cli
