; The NSIS installer that bench/unpack.sh sets beside the stub: it does what the stub's run does
; with the same program (unpack it into a folder of its own under the temporary path, run it and
; wait, delete both), silently, with NSIS's own LZMA (solid) and no window.
;   makensis -V2 -DPAYLOAD=FILE -DOUTFILE=PATH unpack.nsi
Unicode true
Name "Unpack bench"
OutFile "${OUTFILE}"
RequestExecutionLevel user
SilentInstall silent
SetCompressor /SOLID lzma
SetCompressorDictSize 64

Section
  SetOutPath "$TEMP\nsis-unpack"
  File "/oname=$TEMP\nsis-unpack\program.exe" "${PAYLOAD}"
  ExecWait '"$TEMP\nsis-unpack\program.exe"'
  SetOutPath "$TEMP"
  Delete "$TEMP\nsis-unpack\program.exe"
  RMDir "$TEMP\nsis-unpack"
SectionEnd
