# Builds the renderer's precompiled shader library and the digest of the
# source it was built from, each into a file of its own:
#   cmake -DSHADER=shader.metal -DLIBRARY=shader.metallib -DSUM=shader.metallib.sum -P stored_library.cmake
# The library takes the form the stand-in's Metal reads (the four bytes
# "MTLB", then the source); the digest is what gpu::SourceSum gives for the
# source (SHA-256 of its text with CRLF line ends turned into LF), so the
# renderer loads the library only for the very source it was built from.
file(READ "${SHADER}" source)
string(REPLACE "\r\n" "\n" normalised "${source}")
string(SHA256 sum "${normalised}")
file(WRITE "${LIBRARY}.tmp" "MTLB${source}")
file(WRITE "${SUM}.tmp" "${sum}")
file(COPY_FILE "${LIBRARY}.tmp" "${LIBRARY}" ONLY_IF_DIFFERENT)
file(COPY_FILE "${SUM}.tmp" "${SUM}" ONLY_IF_DIFFERENT)
file(REMOVE "${LIBRARY}.tmp" "${SUM}.tmp")
