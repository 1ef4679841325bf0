#!/usr/bin/env bash
# Compile-checks the Windows side of the platform layer with the mingw-w64 cross compiler.
set -euo pipefail
src="$1"
cxx=x86_64-w64-mingw32-g++-posix
if ! command -v "$cxx" >/dev/null; then
    echo "SKIP: $cxx is not installed"
    exit 77
fi
qt=$(ls -d /usr/include/x86_64-linux-gnu/qt6 2>/dev/null || true)
[ -n "$qt" ] || { echo "SKIP: Qt 6 headers not found"; exit 77; }
# No QtWidgets folder, and its global header marked as read: the layer is built without widgets.
status=0
for f in "$src"/platform/windows/*.cpp "$src"/platform/*.cpp; do
    [ -e "$f" ] || continue
    echo "checking $f"
    "$cxx" -std=c++20 -fsyntax-only -Wno-attributes -D_WIN32_WINNT=0x0A00 -DUNICODE -D_UNICODE \
        -Wall -Wextra -Werror -Wno-ignored-attributes \
        -DQTWIDGETSGLOBAL_H -I"$src" -I"$qt" -I"$qt/QtCore" -I"$qt/QtGui" -I"$qt/QtNetwork" "$f" || status=1
done
exit $status
