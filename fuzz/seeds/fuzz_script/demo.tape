#!/usr/bin/env cellshot
Output demo.webp
Output demo.cast
Set cols 60
Set typing_speed 20ms
Require sh
Type "echo hello; printf '\033[32mgreen\033[0m\n'"
Enter
Wait@2s /green/
Wait line /^\$ $/
Backspace 3
Ctrl+C
Alt+x
Hide
Sleep 500ms
Show
Screenshot shot.png
