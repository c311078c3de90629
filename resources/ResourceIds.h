// Resource ids of the server's registrar scripts, shared by the resource script and the code.
#pragma once

#define IDR_ZELAPPIMPL 100
#define IDR_ZODARAZU 101
