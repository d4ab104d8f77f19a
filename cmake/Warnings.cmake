# Warning flags shared by every target of the project.
add_compile_options(-Wall -Wextra -Wno-unused-parameter)
if(ORBCAM_WERROR)
  add_compile_options(-Werror)
endif()

# Kernel-style code: no exceptions, no RTTI, no hosted library beyond the freestanding headers.
function(orbcam_kernel_style target)
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti)
endfunction()
