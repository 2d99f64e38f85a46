Run vim
Type `iabc`
Escape
Type ":q!"
Enter 2
