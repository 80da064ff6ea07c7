# Forces one start-up timing of a starved machine, for gdb -batch -x scripts/negotiated_late.gdb
# --args velmora --yes --source "videotestsrc ... ! imagefreeze is-live=true" (on a display):
# the stream has settled on its own size and its caps are on their way to the frame buffer
# when the format wait ends. The caps are held for 4 s at the frame buffer's probe, then only
# the user-interface thread runs until the graph runs: the wait has expired, and the frame
# buffer is fixed at 640x480 while the stream has settled on 1920x1080. Every frame read is
# noted: none at all, or "capture ... stopped", is the fault.
set pagination off
set breakpoint pending on
handle SIGTERM nostop noprint pass
break GstFrameSlot::NoteCaps
commands
  silent
  printf "stream settled; its caps held for 4 s, then only the user-interface thread runs\n"
  disable 1
  shell sleep 4
  set scheduler-locking on
  thread 1
  continue
end
break gst_video_info_set_format if $_thread == 1
commands
  silent
  printf "format wait expired: 640x480\n"
  continue
end
break GstCapturePlatform::Run
commands
  silent
  printf "graph runs; every thread goes on\n"
  set scheduler-locking off
  continue
end
# A frame is unmapped on the user-interface thread only after it was read.
break gst_video_frame_unmap if $_thread == 1
commands
  silent
  printf "frame read\n"
  continue
end
run
