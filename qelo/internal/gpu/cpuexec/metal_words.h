// Metal's address-space and stage qualifiers, defined away so that g++
// reads the shader's text. Included right before a shader's text and undone
// by metal_words_end.h right after it.
#define vertex
#define fragment
#define constant
#define device
#define thread
