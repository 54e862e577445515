// Undoes metal_words.h.
#undef vertex
#undef fragment
#undef constant
#undef device
#undef thread
