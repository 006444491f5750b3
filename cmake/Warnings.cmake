# SPDX-License-Identifier: GPL-2.0-or-later
# Warnings for all of the project's own code. Third-party headers come in
# through imported targets as system includes, so they stay quiet.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                      -Woverloaded-virtual -Wcast-align -Wformat=2)
  if(WARNINGS_AS_ERRORS)
    add_compile_options(-Werror)
  endif()
endif()
