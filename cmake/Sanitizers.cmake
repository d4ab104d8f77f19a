if(ORBCAM_SANITIZE STREQUAL "address")
  # No vptr check: the driver is built without RTTI, which that check needs.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(ORBCAM_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT ORBCAM_SANITIZE STREQUAL "")
  message(FATAL_ERROR "ORBCAM_SANITIZE must be empty, address or thread")
endif()

# GCC's flow warnings misfire on the instrumented standard library (std::regex, std::function) at -O1.
if(NOT ORBCAM_SANITIZE STREQUAL "" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-Wno-maybe-uninitialized)
endif()
