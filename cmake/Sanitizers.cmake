# SPDX-License-Identifier: GPL-2.0-or-later
# ENABLE_SANITIZERS builds everything with ASan and UBSan; any UB report aborts the test.
if(ENABLE_SANITIZERS)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=address,undefined)
endif()
