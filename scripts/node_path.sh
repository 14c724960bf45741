# Puts the project's own Node.js and npm (.tools/node, which scripts/setup.sh brings when the
# system's Node.js is older than the pages need) first on PATH. Sourced by the scripts.
_varnu_node_bin="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/.tools/node/node_modules/.bin"
if [ -x "$_varnu_node_bin/node" ]; then
  export PATH="$_varnu_node_bin:$PATH"
fi
unset _varnu_node_bin
