// The pages of the front-end directory, built into the program as a constant table.
#pragma once

#include "shell/assets.hpp"

namespace app_pages {

// The table generated at build time from the front-end directory. Constant data that
// lives for the whole process; safe to read from any thread.
const shell::PageTable& embedded_page_table() noexcept;

}  // namespace app_pages
