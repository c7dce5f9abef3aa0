# Fuzz targets of the fault suite: the safe-path rules and salvar_site's
# normalisation. The module under test is compiled in for coverage; the rest
# comes from the library.
pellomar_alvo_de_fuzz(fuzz_caminho_seguro ${CMAKE_SOURCE_DIR}/src/pastas.cpp)
target_link_libraries(fuzz_caminho_seguro PRIVATE pellomar_core)
pellomar_alvo_de_fuzz(fuzz_site ${CMAKE_SOURCE_DIR}/src/comandos.cpp)
target_link_libraries(fuzz_site PRIVATE pellomar_core)
