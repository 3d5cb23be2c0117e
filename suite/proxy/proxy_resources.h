// Resource identifiers of ravelproxy.exe (ravelproxy.rc).
#pragma once

// The product's shield: the program's own icon and the notification area's.
#define IDI_RAVELPROXY 1
