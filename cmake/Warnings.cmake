# Every target of ours gets the same warning set; CI turns them into errors.
function(vadorir_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic
    $<$<BOOL:${VADORIR_WERROR}>:-Werror>)
endfunction()
