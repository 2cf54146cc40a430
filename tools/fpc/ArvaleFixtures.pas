{ What the Free Pascal fixture programs share (store/tests/fixtures/fpc/MakeStreams.pas,
  model/tests/fixtures/ModelFixtures.pas, model/claims/tests/fixtures/ClaimsFixtures.pas):
  a component written to a fixture file with Free Pascal's own stream writer, and its
  text form beside it. Each program's make-fixtures.sh puts this folder on the unit
  path. }
unit ArvaleFixtures;

{$mode objfpc}{$H+}

interface

uses
  Classes, SysUtils;

{ The component's stream to FileName ("NAME.bin"), and beside it ("NAME.txt") Free
  Pascal's text form of it (ObjectBinaryToText). }
procedure Save(Component: TComponent; const FileName: string);

implementation

procedure Save(Component: TComponent; const FileName: string);
var
  Stream: TMemoryStream;
  Text: TMemoryStream;
begin
  Stream := TMemoryStream.Create;
  Text := TMemoryStream.Create;
  try
    Stream.WriteComponent(Component);
    Stream.SaveToFile(FileName);
    Stream.Position := 0;
    ObjectBinaryToText(Stream, Text);
    Text.SaveToFile(ChangeFileExt(FileName, '.txt'));
  finally
    Text.Free;
    Stream.Free;
  end;
end;

end.
