# Warnings, and sanitizers for the test configuration.
add_compile_options(-Wall -Wextra -Wshadow -Wmissing-declarations
                    $<$<COMPILE_LANGUAGE:CXX>:-Wsuggest-override>)
if(HV_WERROR)
  add_compile_options(-Werror)
endif()
# Symmetric transfer between coroutines needs sibling calls, or long chains of
# immediately completing awaits overflow the stack in unoptimised builds.
add_compile_options(-foptimize-sibling-calls)
if(HV_SANITIZE AND HV_TSAN)
  message(FATAL_ERROR "HV_SANITIZE and HV_TSAN exclude each other: configure two build folders.")
endif()
if(HV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(HV_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
