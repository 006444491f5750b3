# SPDX-License-Identifier: GPL-2.0-or-later
# Python benchmarks: bench/py_box_counts.py (the module against numpy) and bench/py_dask.py
# (the Dask recipe on generated points). `python_bench` runs the first on the module just
# built; py_dask.py is run by hand (see its first lines).
add_custom_target(python_bench
  COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=$<TARGET_FILE_DIR:minkowski>
          ${MINKOWSKI_PYTHON_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/py_box_counts.py
  DEPENDS minkowski
  USES_TERMINAL)
