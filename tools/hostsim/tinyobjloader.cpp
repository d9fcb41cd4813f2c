// The implementation of the header-only MTL reader (tinyobjloader), compiled once.
#define TINYOBJLOADER_IMPLEMENTATION
#include <tiny_obj_loader.h>
