#include "module.h"

HINSTANCE g_hModule;
