#!/bin/sh
# Stands in for a desktop tool at a path of the build tree, for a build that runs the macOS
# desktop where osascript and open do not exist: it shows and opens nothing, prints nothing
# and succeeds. The launch-mode tests bind their recording stand-ins over it.
exit 0
