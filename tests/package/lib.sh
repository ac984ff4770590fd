# Shared by the package checks: failing with a message, and running a step whose output is shown only
# when it fails.

fail() {
    echo "$*" >&2
    exit 1
}

# step LOG COMMAND...: runs COMMAND with its output in LOG.
step() {
    local log=$1
    shift
    "$@" >"$log" 2>&1 || { cat "$log" >&2; fail "failed: $*"; }
}
