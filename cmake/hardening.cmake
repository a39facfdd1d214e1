# The hardening Debian builds its own packages with (dpkg-buildflags), for every target:
# stack canaries, control-flow protection (endbr64 at indirect-branch targets, shadow-stack
# safe code), and relocations resolved at load time so that the whole GOT turns read-only.
add_compile_options(-fstack-protector-strong -fcf-protection)
add_link_options(LINKER:-z,relro,-z,now)
# _FORTIFY_SOURCE needs the optimiser (it warns without it) and only gets in the way of
# the sanitizers, which check the same calls themselves. -U first: some compilers already
# define it, with another level.
if(NOT MUREL_SANITIZE AND NOT MUREL_TSAN AND NOT MUREL_FUZZ)
  add_compile_options(
    "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
endif()
