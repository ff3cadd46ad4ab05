# SPDX-License-Identifier: MIT
# The README's two commands, exactly as a newcomer types them.
set -euo pipefail
rm -rf build
cmake --workflow --preset demo
cmake --workflow --preset test
