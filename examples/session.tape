#!/usr/bin/env cellshot
# The README's scripted session: run from the top of the source tree
# ("cellshot examples/session.tape") to make docs/session.webp again.
Output docs/session.webp
Require sh
Set cols 64
Set rows 10
Set theme tokyo-night
Set cursor block
Set radius 8
Set title "examples/session.tape"
Type "printf '\033[1;32m✔\033[0m build  \033[1;31m✘\033[0m lint\n'"
Enter
Wait /lint/
Sleep 600ms
Type "echo $((6 * 7)) is the answer"
Enter
Wait /^42 is/
Sleep 400ms
Type "ls examples | head -4"
Enter
Wait line /^\$$/
Sleep 1.5s
