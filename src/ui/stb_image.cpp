// The one translation unit that holds stb_image's implementation (the header alone declares
// it), for QR import and the picture textures alike, on both systems.
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
