# Every target of ours gets the same warning set; CI turns them into errors.
# Beyond -Wall -Wextra -Wpedantic: shadowed names, every narrowing or
# sign-changing conversion spelled out, no C casts, and no class with virtual
# functions that can be deleted through its base without a virtual destructor.
function(vadorir_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic
    -Wshadow -Wconversion -Wsign-conversion -Wold-style-cast -Wnon-virtual-dtor
    $<$<BOOL:${VADORIR_WERROR}>:-Werror>)
endfunction()
