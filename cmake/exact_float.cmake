# Every floating-point operation must be one IEEE double operation rounded to
# double, or the filter's output changes:
#  - no contraction of a*b+c into a fused multiply-add (one rounding instead of two);
#  - no -ffast-math style reassociation;
#  - on 32-bit x86, doubles in SSE2 registers: the x87 default keeps 80-bit
#    intermediates.
add_compile_options(-ffp-contract=off -fno-fast-math)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86)$")
  add_compile_options(-msse2 -mfpmath=sse)
endif()

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i.86|x86)$")
  set(BCF_X86 ON)
else()
  set(BCF_X86 OFF)
endif()
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  set(BCF_AARCH64 ON)
else()
  set(BCF_AARCH64 OFF)
endif()
