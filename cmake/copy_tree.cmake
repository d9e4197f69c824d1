# cmake -DSRC=<folder> -DDST=<folder> -P copy_tree.cmake
# Copies SRC's content into DST when SRC exists (it may appear after configuring, e.g. once
# the set-up script has fetched the page libraries). Unchanged files are skipped.
if(EXISTS "${SRC}")
  file(COPY "${SRC}/" DESTINATION "${DST}")
endif()
