# SPDX-License-Identifier: GPL-2.0-or-later
# Fails when a compositing file compiled for a wide instruction set defines anything but its
# table: an inline function or template that portable code also uses would be defined there,
# built for that set, and the linker could keep that copy for every caller.
# Run as: cmake -DNM=... -DOBJECTS=a.o;b.o;... -P CheckWideObjects.cmake
set(failed FALSE)
set(checked 0)
foreach(object IN LISTS OBJECTS)
    if(NOT object MATCHES "Composite(Sse41|Avx2|Avx512)\\.cpp\\.o$")
        continue()
    endif()
    math(EXPR checked "${checked} + 1")
    execute_process(COMMAND ${NM} -C --defined-only --extern-only ${object}
                    OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(SEND_ERROR "${NM} failed on ${object}")
        set(failed TRUE)
    endif()
    string(REPLACE "\n" ";" lines "${symbols}")
    foreach(line IN LISTS lines)
        # AddressSanitizer's build adds an ODR indicator beside each global it instruments.
        if(line MATCHES " [A-Z] __odr_asan\\.")
            continue()
        endif()
        if(line AND NOT line MATCHES " [A-Z] composite_[a-z0-9]+::KERNELS$")
            message(SEND_ERROR "${object} defines ${line}")
            set(failed TRUE)
        endif()
    endforeach()
endforeach()
if(checked EQUAL 0 AND CMAKE_HOST_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i[3-6]86)$")
    message(SEND_ERROR "no compositing object of a wide instruction set among ${OBJECTS}")
    set(failed TRUE)
endif()
if(failed)
    message(FATAL_ERROR "a wide compositing file defines more than its table")
endif()
